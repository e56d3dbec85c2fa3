"""The table of bench/run-wine, from the folder it measured into.

For each case NAME the folder "cases" holds NAME.first and NAME.last (the
provider's record lines before and after it), NAME.times (seconds per
login, one a line; the Linux cases a benchmark JSON file instead) and, with
--capture, NAME.pcap: the provider's port on loopback.
"""

import argparse
import collections
import datetime
import json
import os
import platform
import statistics
import subprocess

HEADING = "## QNAGENT.dll under Wine"
TLS_HANDSHAKE, TLS_APPLICATION_DATA = 22, 23
CLIENT_HELLO, SERVER_HELLO, CERTIFICATE = 1, 2, 11
PRE_SHARED_KEY = 41  # a TLS 1.3 ServerHello that resumes carries it
# TLS 1.3's encrypted Finished (53 or 69 bytes) and alerts (close_notify,
# 19) look like application data too; no record of these posts is as short.
NOT_A_POST_BYTES = 80
TLS_VERSIONS = {"0x0303": "1.2", "0x0304": "1.3"}


def cases(bits_list):
    for bits in bits_list:
        yield ("wine%s-one" % bits, "%s-bit DLL, one object, VBScript" % bits, "library")
        yield ("wine%s-fresh" % bits, "%s-bit DLL, a fresh object per login" % bits, "library")
        yield ("wine%s-process" % bits, "%s-bit DLL, a fresh cscript process per login" % bits,
               "qnagent_program")
    yield ("linux-library", "Linux library, one WebRequest", None)
    yield ("linux-qnagent_program", "Linux qnagent login, a process per login", None)


def read_int(path):
    with open(path) as f:
        return int(f.read().split()[0])


def requests_of(work, name):
    """The provider's record lines of one case: requests and their connections."""
    first, last = (read_int(os.path.join(work, "cases", name + suffix))
                   for suffix in (".first", ".last"))
    with open(os.path.join(work, "record.jsonl")) as f:
        lines = f.readlines()[first:last]
    records = [json.loads(line) for line in lines]
    return len(records), len({r["connection"] for r in records})


def median_ms(work, name):
    if name.startswith("linux-"):
        with open(os.path.join(work, "cases", name + ".json")) as f:
            data = json.load(f)
        for entry in data["benchmarks"]:
            if entry.get("aggregate_name") == "median":
                assert entry["time_unit"] == "ms"
                return entry["real_time"]
        return None
    with open(os.path.join(work, "cases", name + ".times")) as f:
        times = [float(line) for line in f if line.strip()]
    return statistics.median(times) * 1e3 if times else None


def numbers(field):
    return [int(v) for v in field.split(",") if v] if field else []


def wire(pcap, port):
    """What the capture shows: connections, handshakes, client records per post."""
    out = subprocess.run(
        # The provider's port read as TLS, and nothing guessed from the
        # client's random port (48898 would be read as another protocol).
        ["tshark", "-r", pcap, "--disable-protocol", "ALL", "--enable-protocol",
         "frame,eth,ip,ipv6,tcp,tls", "-d", "tcp.port==%d,tls" % port,
         "-T", "fields", "-E", "separator=/t",
         "-e", "tcp.stream", "-e", "frame.time_relative", "-e", "tcp.srcport",
         "-e", "tcp.flags.syn", "-e", "tcp.flags.ack", "-e", "tls.record.content_type",
         "-e", "tls.record.opaque_type", "-e", "tls.handshake.type",
         "-e", "tls.handshake.extension.type", "-e", "tls.handshake.version",
         "-e", "tls.handshake.extensions.supported_version", "-e", "tls.record.length"],
        check=True, capture_output=True, text=True).stdout
    syns = hellos = 0
    server_hello_streams, certificate_streams, psk_streams = set(), set(), set()
    versions = set()
    posts = []  # per post: [first client record time, last, records, their sizes]
    last_sender = {}
    for line in out.splitlines():
        cols = (line.split("\t") + [""] * 12)[:12]
        stream, when, source, syn, ack, types, opaque, handshakes, extensions = cols[:9]
        when = float(when)
        from_client = int(source) != port
        if syn == "1" and ack == "0":
            syns += 1
        handshake_types = numbers(handshakes)
        hellos += handshake_types.count(CLIENT_HELLO)
        if not from_client:
            if SERVER_HELLO in handshake_types:
                server_hello_streams.add(stream)
                # A TLS 1.3 ServerHello says 1.2 and names 1.3 in an extension.
                chosen = (cols[10] or cols[9]).split(",")[0]
                versions.add(TLS_VERSIONS.get(chosen, chosen))
                if PRE_SHARED_KEY in numbers(extensions):
                    psk_streams.add(stream)
            if CERTIFICATE in handshake_types:
                certificate_streams.add(stream)
        # TLS 1.3 shows every encrypted record as application data
        # ("opaque type"), the client's Finished included.
        kinds = numbers(types) + numbers(opaque)
        application = kinds.count(TLS_APPLICATION_DATA)
        if not application:
            continue
        lengths = numbers(cols[11])
        sizes = [n for kind, n in zip(kinds, lengths)
                 if kind == TLS_APPLICATION_DATA and n > NOT_A_POST_BYTES]
        application = len(sizes)
        if not application:
            continue
        if from_client:
            if last_sender.get(stream) == "client":
                posts[-1][1] = when
                posts[-1][2] += application
                posts[-1][3] += sizes
            else:
                posts.append([when, when, application, sizes])
        last_sender[stream] = "client" if from_client else "server"
    # TLS 1.2 resumes without the server's Certificate message; TLS 1.3
    # always encrypts it, and a resuming ServerHello names a pre-shared key.
    tls13 = bool(psk_streams) or not certificate_streams
    if tls13:
        resumed = len(server_hello_streams & psk_streams)
    else:
        resumed = len(server_hello_streams - certificate_streams)
    full = len(server_hello_streams) - resumed
    return {
        "versions": ", ".join(sorted(versions)) or "-", "connections": syns, "hellos": hellos, "full": full, "resumed": resumed,
        "records_per_post": statistics.median(p[2] for p in posts) if posts else None,
        "posts": len(posts),
        # The usual sizes of a post's records (a login's two posts differ).
        "sizes": [sizes for sizes, _ in collections.Counter(
            tuple(p[3]) for p in posts).most_common(2)],
        "split_wait_ms": statistics.median((p[1] - p[0]) * 1e3 for p in posts)
        if posts else None,
    }


def fmt(value, digits=2):
    if value is None:
        return "-"
    if isinstance(value, float):
        return "%.*f" % (digits, value)
    return str(value)


def table(work, logins, port, bits_list, capture):
    rows = []
    linux = {}
    measured = []
    for name, label, compare in cases(bits_list):
        requests, connections = requests_of(work, name)
        ms = median_ms(work, name)
        if name.startswith("linux-"):
            linux[name[len("linux-"):]] = ms
        measured.append((name, label, compare, requests, connections, ms))
    header = ["case", "TLS", "TCP connections / login", "TLS handshakes / login (full + resumed)",
              "HTTP requests / login", "client TLS records / post (sizes)", "post head-to-body wait, ms",
              "median ms / login", "vs Linux"]
    for name, label, compare, requests, connections, ms in measured:
        row = [label, "-", fmt(connections / logins), "-", fmt(requests / logins), "-", "-",
               fmt(ms, 1 if ms and ms > 10 else 2), "-"]
        if capture:
            w = wire(os.path.join(work, "cases", name + ".pcap"), port)
            row[1] = w["versions"]
            row[3] = "%s (%s + %s)" % (fmt(w["hellos"] / logins), fmt(w["full"] / logins),
                                       fmt(w["resumed"] / logins))
            row[5] = "%g" % w["records_per_post"] if w["records_per_post"] is not None else "-"
            if w["sizes"]:
                row[5] += " (%s bytes)" % ", ".join(" + ".join(map(str, t)) for t in w["sizes"])
            row[6] = fmt(w["split_wait_ms"], 1)
            if w["connections"] != connections:
                row[2] += " (wire: %s)" % fmt(w["connections"] / logins)
        if compare and ms and linux.get(compare):
            row[8] = "%.1fx %s" % (ms / linux[compare], "library" if compare == "library"
                                   else "qnagent login")
        rows.append(row)
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    lines = ["| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
             for r in [header] + rows]
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


NOTE = """\
Each row is %(logins)d logins (two posts each) against one
`qnagent-test-idp --keep-alive --keep-alive-requests 1000` on localhost
(HTTPS; its authority in the prefix's Root store), in a fresh Wine prefix,
after one login outside the figures. Connections and requests are counted
by the provider (its record names the connection of each request); the
handshakes, the records and the waits come from a capture of its port
(dumpcap with a capture filter on it, read by tshark): the sizes are those
of the records of the login's first and second post, and the wait runs
from a post's first client record to its last. The Linux rows ran
in the same run against the same provider; their counts include the
benchmark program's own first post before its logins.

- **Wine's WinHTTP sends each post's head and body as two TLS records**, in
  two TCP segments, without TCP_NODELAY: Nagle's algorithm holds the body
  until the server acknowledges the head, which the server's delayed ACK
  puts off by about 40 ms ("post head-to-body wait"). Two such waits are most of a Wine login.
  It is Wine's own (the DLL hands WinHTTP the whole body in its one
  `WinHttpSendRequest`); it is not worked around here, and Wine's times
  say little about Windows: read the time columns as context only. The
  Linux library (libcurl) sends each post as one record.
- A fresh object per login still reuses one connection under Wine: the DLL
  closes its sessions when an apartment's last object is released, but
  Wine's WinHTTP keeps idle connections in one pool for the whole process,
  across session handles. On Windows, closing a session closes its
  connections, so there that row would show a connection per login; the
  one-object row is what the DLL's session cache keeps.
- A fresh process per login connects anew and, under Wine, makes a full
  handshake each time (Wine's Schannel keeps TLS sessions in the process).
  Windows keeps Schannel's session cache in the system's security service,
  so there a new process may resume.
"""


def write_section(path, section):
    with open(path) as f:
        text = f.read()
    start = text.find("\n" + HEADING + "\n")
    if start >= 0:
        end = text.find("\n## ", start + 1)
        text = text[:start + 1] + section + ("\n" + text[end + 1:] if end >= 0 else "")
    else:
        # After the hand-written findings, which bench/run keeps with all
        # that follows them.
        text = text.rstrip("\n") + "\n\n" + section
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--logins", type=int, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--bits", required=True)
    parser.add_argument("--capture", action="store_true")
    parser.add_argument("--write")
    args = parser.parse_args()
    bits_list = args.bits.split()
    result = table(args.work, args.logins, args.port, bits_list, args.capture)
    print(result)
    if args.write:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True).stdout.strip()
        wine = subprocess.run(["wine", "--version"], capture_output=True,
                              text=True).stdout.strip()
        section = (HEADING + "\n\n" + "Written by `bench/run-wine` (%d logins per row); rerun "
                   "it to refresh. %d CPUs, Linux %s, %s, load average %.2f at the end. "
                   "Commit %s, %s.\n\n"
                   % (args.logins, os.cpu_count(), platform.release(), wine, os.getloadavg()[0],
                      commit, datetime.datetime.now(datetime.timezone.utc)
                      .strftime("%Y-%m-%d %H:%M UTC"))
                   + result + "\n\n" + NOTE % {"logins": args.logins})
        write_section(args.write, section)
        print("Wrote the section \"%s\" of %s" % (HEADING[3:], os.path.relpath(args.write)))


if __name__ == "__main__":
    main()
