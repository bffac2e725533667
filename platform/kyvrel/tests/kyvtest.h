// Test fixtures of the TLS layer: a certificate authority, keys,
// certificates and key databases made per run with the openssl command in
// the test's own directory. Nothing of it is kept between runs.
#pragma once
#include "testenv.h"
#include <string>
#include <vector>

namespace kyvtest {

// Runs a command of the openssl program; true when it succeeded.
inline bool openssl(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testenv::run(argv, env);
    if (testenv::exit_code(r.first) != 0)
        ADD_FAILURE() << "openssl " << args[0] << ": " << r.second;
    return testenv::exit_code(r.first) == 0;
}

// A key pair on the P-256 curve: <name>.key.
inline bool key(const std::string &name)
{
    return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", name + ".key"});
}

// A self-signed authority <name>.pem with key <name>.key.
inline bool authority(const std::string &name)
{
    return key(name) && openssl({"req", "-x509", "-new", "-key", name + ".key", "-out", name + ".pem", "-subj",
                                 "/CN=" + name, "-days", "2"});
}

// A certificate <name>.pem for 127.0.0.1 with key <name>.key, issued by `ca`.
inline bool certificate(const std::string &name, const std::string &ca)
{
    FILE *f = fopen((name + ".ext").c_str(), "w");
    if (!f)
        return false;
    fputs("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n", f);
    fclose(f);
    return key(name) &&
           openssl({"req", "-new", "-key", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}) &&
           openssl({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                    "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"});
}

// A key database: the key and certificate of `name` under `label`, the
// authority's certificate as a signer, protected by `password`.
inline bool database(const std::string &out, const std::string &name, const std::string &label, const std::string &ca,
                     const std::string &password)
{
    return openssl({"pkcs12", "-export", "-name", label, "-in", name + ".pem", "-inkey", name + ".key", "-certfile",
                    ca + ".pem", "-passout", "env:KDB_PW", "-out", out},
                   {"KDB_PW=" + password});
}

// The build's kyvkeytool run with `input` on its standard input.
inline testenv::result keytool(const std::vector<std::string> &args, const std::string &input)
{
    std::vector<std::string> argv{testenv::bin_dir() + "/kyvkeytool"};
    argv.insert(argv.end(), args.begin(), args.end());
    testenv::options o;
    o.input = input;
    o.split_error = true;
    return testenv::run(argv, o);
}

} // namespace kyvtest
