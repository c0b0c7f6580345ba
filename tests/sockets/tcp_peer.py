#!/usr/bin/env python3
"""Outside TCP peer for the socket tests: loopback clients with simple, checkable behaviour."""
import asyncio
import random
import socket
import struct
import sys
import time
import zlib


async def echo(port, conns, rounds):
    total = 0

    async def one(k):
        nonlocal total
        rng = random.Random(k)
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        for _ in range(rounds):
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 20000)))
            writer.write(data)
            await writer.drain()
            back = await reader.readexactly(len(data))
            if back != data:
                raise SystemExit("echo mismatch")
            total += len(data)
        writer.close()
        await writer.wait_closed()

    await asyncio.gather(*(one(k) for k in range(conns)))
    print("ok", total, flush=True)


def drain(port, expected, delay_ms):
    s = socket.create_connection(("127.0.0.1", port))
    print("connected", flush=True)
    time.sleep(delay_ms / 1000.0)
    crc = 0
    got = 0
    while got < expected:
        chunk = s.recv(min(65536, expected - got))
        if not chunk:
            break
        crc = zlib.crc32(chunk, crc)
        got += len(chunk)
    print(got, crc, flush=True)
    s.close()


async def soak(port, clients, seconds):
    deadline = time.monotonic() + seconds
    stats = {"connects": 0, "bytes": 0, "refused": 0}

    async def one(k):
        rng = random.Random(k)
        while time.monotonic() < deadline:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", port)
            except OSError:
                stats["refused"] += 1
                await asyncio.sleep(0.01)
                continue
            stats["connects"] += 1
            try:
                for _ in range(rng.randrange(0, 6)):
                    data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9000)))
                    writer.write(data)
                    await writer.drain()
                    back = await asyncio.wait_for(reader.readexactly(len(data)), 10)
                    if back != data:
                        raise SystemExit("soak echo mismatch")
                    stats["bytes"] += len(data)
                    if rng.random() < 0.2:
                        await asyncio.sleep(rng.random() * 0.05)
                mode = rng.randrange(3)
                if mode == 1:  # a half-sent message, then gone
                    writer.write(b"x" * rng.randrange(1, 5000))
                if mode == 2:  # reset instead of a clean close
                    sock = writer.get_extra_info("socket")
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.close()
            except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError):
                # Over the server's limit the connection is closed at once.
                stats["refused"] += 1
                writer.close()

    await asyncio.gather(*(one(k) for k in range(clients)))
    print("done", stats["connects"], stats["bytes"], stats["refused"], flush=True)


def serve(conns):
    """An outside echo server: echoes each connection in turn; one that sends "bye" is closed after
    its echo."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(60)  # a test that stops early ends this peer too
    print(listener.getsockname()[1], flush=True)
    for _ in range(conns):
        s, _ = listener.accept()
        s.settimeout(60)
        seen = b""
        try:
            while b"bye" not in seen:
                chunk = s.recv(65536)
                if not chunk:
                    break
                s.sendall(chunk)
                seen += chunk
        except (ConnectionResetError, socket.timeout):
            pass
        s.close()


def slow_readers(port, conns, each, hold_ms):
    """Hostile readers: each connection writes `each` bytes with a tiny receive window and reads
    nothing back; after the hold every connection is reset."""
    socks = []
    for _ in range(conns):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(30)
        s.connect(("127.0.0.1", port))
        socks.append(s)
    block = b"r" * 65536
    for s in socks:
        sent = 0
        while sent < each:
            sent += s.send(block[: min(len(block), each - sent)])
    print("sent", flush=True)
    time.sleep(hold_ms / 1000.0)
    for s in socks:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    print("reset", flush=True)


def hold(port, conns, hold_ms):
    """Opens connections that stay idle for the hold, then closes them."""
    socks = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(conns)]
    print("connected", len(socks), flush=True)
    time.sleep(hold_ms / 1000.0)
    for s in socks:
        s.close()


def http_stub(status, body):
    """Answers one GET with the status and body, like the outside-address service."""
    import http.server

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.handle_request()


def main():
    if sys.argv[1] == "http":
        http_stub(int(sys.argv[2]), sys.argv[3].replace("\\n", "\n"))
        return
    mode, args = sys.argv[1], [int(a) for a in sys.argv[2:]]
    if mode == "echo":
        asyncio.run(echo(*args))
    elif mode == "drain":
        drain(*args)
    elif mode == "soak":
        asyncio.run(soak(*args))
    elif mode == "serve":
        serve(*args)
    elif mode == "slowreaders":
        slow_readers(*args)
    elif mode == "hold":
        hold(*args)
    else:
        raise SystemExit("unknown mode " + mode)


main()
