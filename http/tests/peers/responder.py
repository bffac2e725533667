#!/usr/bin/env python3
"""A small raw-socket HTTP peer for the client tests.

Binds 127.0.0.1 on a port of the system's choosing and prints "port N".
Every connection gets a number; each request on it is answered by the
behaviour its path names:

  /keep            200 with body "conn C req R", connection kept
  /close-after     like /keep, then the connection is closed ("closed C")
  /continue        "100 Continue" first, then 200 with body "ok"
  /echo            200 whose body is the request as received (head and body)
  /nolength        200 with a Content-Type and no length, connection kept
  /nolength-close  the same, then the connection is closed
  /chunked         200 chunked: "hello" and " world" in two chunks
  /big             200 with a body of 2000 bytes "x"
  /nocode          a status line without a status code
  /extra           200 with body "ok" followed by bytes no response frames
With --hello every connection first trades the 4-byte hello of the
transport's pass-through test TLS module ("TLS0" each way), so that a
client's "https" URI is seen to travel over the TLS stream transport.
An HTTP/0.9 request (its request line alone) gets raw HTML and the
connection closed. Requests asking for "Connection: close" (or HTTP/1.0 without keep-alive)
get their connection closed after the answer.
"""
import socket
import sys
import threading

counter = 0
lock = threading.Lock()


def out(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_request(conn, pending):
    # An HTTP/0.9 request is its request line alone.
    while b"\r\n\r\n" not in pending and not pending.endswith(b"HTTP/0.9\r\n"):
        data = conn.recv(65536)
        if not data:
            return None, b""
        pending += data
    if pending.endswith(b"HTTP/0.9\r\n"):
        return pending, b""
    head, rest = pending.split(b"\r\n\r\n", 1)
    length = 0
    chunked = False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
        if name.strip().lower() == b"transfer-encoding" and value.strip().lower() == b"chunked":
            chunked = True
    if chunked:
        while not rest.endswith(b"0\r\n\r\n"):
            data = conn.recv(65536)
            if not data:
                return None, b""
            rest += data
        return head + b"\r\n\r\n" + rest, b""
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            return None, b""
        rest += data
    return head + b"\r\n\r\n" + rest[:length], rest[length:]


def serve(conn, number, hello):
    pending = b""
    served = 0
    try:
        if hello:
            conn.sendall(b"TLS0")
            got = b""
            while len(got) < 4:
                data = conn.recv(4 - len(got))
                if not data:
                    raise OSError("no hello")
                got += data
            if got != b"TLS0":
                raise OSError("bad hello")
        while True:
            request, pending = read_request(conn, pending)
            if request is None:
                break
            served += 1
            line = request.split(b"\r\n", 1)[0].decode("latin-1")
            parts = line.split(" ")
            target = parts[1] if len(parts) > 1 else "/"
            path = "/" + target.split("/", 3)[3] if target.startswith("http://") else target
            lower = request.lower()
            close = b"connection: close" in lower or (line.endswith("HTTP/1.0") and b"keep-alive" not in lower)
            if line.endswith("HTTP/0.9"):
                conn.sendall(b"<html>no status line, no headers</html>")
                break
            if path == "/continue":
                conn.sendall(b"HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n")
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            elif path == "/echo":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                             % len(request) + request)
            elif path.startswith("/nolength"):
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nno length here")
                if path == "/nolength-close":
                    close = True
            elif path == "/chunked":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                             b"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n")
            elif path == "/nocode":
                conn.sendall(b"HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n")
            elif path == "/extra":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA")
            elif path == "/big":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + b"x" * 2000)
            else:
                body = ("conn %d req %d" % (number, served)).encode()
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                             % len(body) + body)
                if path == "/close-after":
                    close = True
            if close:
                break
    except OSError:
        pass
    conn.close()
    out("closed %d" % number)


def main():
    global counter
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    out("port %d" % listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        with lock:
            counter += 1
            number = counter
        threading.Thread(target=serve, args=(conn, number, "--hello" in sys.argv), daemon=True).start()


if __name__ == "__main__":
    main()
