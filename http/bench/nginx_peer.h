// The nginx peer of the HTTP benchmarks.
#pragma once
#include "../../base/tests/support/testenv.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// nginx (worker_processes 1) serving files from its own prefix on a free port.
class nginx {
public:
    explicit nginx(const std::vector<std::pair<std::string, std::string>> &files)
    {
        char tmpl[] = "/tmp/jfqbench.XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir_ = tmpl;
        // nginx's worker may run as another user: it must read the files.
        chmod(dir_.c_str(), 0755);
        mkdir((dir_ + "/www").c_str(), 0755);
        mkdir((dir_ + "/logs").c_str(), 0700);
        for (const auto &f : files)
            std::ofstream(dir_ + "/www/" + f.first, std::ios::binary) << f.second;
        port_ = free_port();
        std::ofstream conf(dir_ + "/nginx.conf");
        conf << "worker_processes 1;\ndaemon off;\nerror_log " << dir_ << "/logs/error.log;\npid " << dir_
             << "/nginx.pid;\nevents { worker_connections 512; }\nhttp {\n  access_log off;\n"
             << "  keepalive_requests 10000000;\n  client_body_temp_path " << dir_ << "/cb;\n  proxy_temp_path " << dir_
             << "/px;\n  fastcgi_temp_path " << dir_ << "/fc;\n  uwsgi_temp_path " << dir_ << "/uw;\n  scgi_temp_path "
             << dir_ << "/sc;\n  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << dir_
             << "/www;\n  }\n}\n";
        conf.close();
        if (!proc_.start({"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf"}))
            return;
        for (int i = 0; i < 500 && !ready_; ++i) {
            ready_ = connects();
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~nginx()
    {
        proc_.stop();
        if (!dir_.empty())
            testenv::run({"rm", "-rf", dir_});
    }
    bool ready() const { return ready_; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    uint16_t port() const { return port_; }
    const std::string &dir() const { return dir_; }

    static uint16_t free_port()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        close(fd);
        return ntohs(a.sin_port);
    }
    bool connects() const { return connects_to(port_); }
    static bool connects_to(uint16_t port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

private:
    std::string dir_;
    uint16_t port_ = 0;
    testenv::process proc_;
    bool ready_ = false;
};

