#!/usr/bin/env python3
"""Loopback TCP stand-ins for the end-to-end tests.

  e2e-tcp.py forward PORT   relays every connection to 127.0.0.1:PORT (a server that can be
                            stopped: kill this and the account is refused)
  e2e-tcp.py hang           accepts connections and never answers

Prints "port N" once it listens on 127.0.0.1:N, then serves until killed.
"""
import selectors
import socket
import sys


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode not in ("forward", "hang") or (mode == "forward" and len(sys.argv) != 3):
        print(__doc__, file=sys.stderr)
        return 2
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("port", listener.getsockname()[1], flush=True)
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ)
    peers = {}
    held = []
    while True:
        for key, _ in selector.select():
            sock = key.fileobj
            if sock is listener:
                client, _ = listener.accept()
                if mode == "hang":
                    held.append(client)
                    continue
                server = socket.create_connection(("127.0.0.1", int(sys.argv[2])), timeout=10)
                peers[client] = server
                peers[server] = client
                selector.register(client, selectors.EVENT_READ)
                selector.register(server, selectors.EVENT_READ)
                continue
            data = b""
            try:
                data = sock.recv(65536)
            except OSError:
                pass
            other = peers.get(sock)
            if data and other is not None:
                other.sendall(data)
                continue
            for end in (sock, other):
                if end is not None and end in peers:
                    selector.unregister(end)
                    peers.pop(end, None)
                    end.close()


if __name__ == "__main__":
    sys.exit(main())
