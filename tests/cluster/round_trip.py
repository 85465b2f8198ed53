# One TCP round trip to ADDRESS, timed COUNT times: a connect to a port no
# one listens on is answered by a reset, one round trip later. Prints the
# median in ms; fails if no answer comes within a second.
import socket
import sys
import time

address, count = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(count):
    s = socket.socket()
    s.settimeout(1.0)
    start = time.perf_counter()
    try:
        s.connect((address, 9))
    except ConnectionRefusedError:
        times.append(time.perf_counter() - start)
    finally:
        s.close()
if len(times) < count:
    sys.exit("no answer from " + address)
times.sort()
print("%.3f" % (times[len(times) // 2] * 1e3))
