"""An HTTP client for the HTTP server tests, built on http.client.

Usage: http_client_peer.py PORT. Prints one line per check ("name: value"); the test compares them.
"""
import gzip
import http.client
import sys

port = int(sys.argv[1])

# One keep-alive connection for the requests whose answers carry a Content-Length.
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

conn.request("GET", "/echo?x=1&y=two")
r = conn.getresponse()
print("get:", r.status, r.read().decode())

body = bytes(i % 251 for i in range(100000))
conn.request("POST", "/upload", body=body)
r = conn.getresponse()
print("post:", r.status, r.read() == body)

conn.request("GET", "/gzip", headers={"Accept-Encoding": "gzip"})
r = conn.getresponse()
print("gzip:", r.getheader("Content-Encoding"), gzip.decompress(r.read()).decode())

conn.request("POST", "/gunzip", body=gzip.compress("sent zipped ✓".encode()), headers={"Content-Encoding": "gzip"})
r = conn.getresponse()
print("gunzip:", r.read().decode())
conn.close()

# The big answer has no length: it ends when the server closes.
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
conn.request("GET", "/big")
r = conn.getresponse()
data = r.read()
print("big:", len(data), all(b == i % 251 for i, b in enumerate(data)))
conn.close()
