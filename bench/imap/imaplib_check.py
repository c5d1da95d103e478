#!/usr/bin/env python3
"""The baseline of an IMAP check: Python's imaplib does what the program's check does, and no more:
connect, STARTTLS, LOGIN, EXAMINE INBOX, UID SEARCH ALL, UID SEARCH UNSEEN, LOGOUT. One untimed
warm-up check, then RUNS timed ones, each from the connect until the connection is closed.

Prints one line:  imaplib_check median_ms=<m> runs=<n> all=<uids> unseen=<uids>
(`all` and `unseen`: how many UIDs each search returned in the last check). Exit status 1 when a
step fails or, with --expect-all / --expect-unseen, a search returns another count.

Usage:
  imaplib_check.py --port N --user NAME --password-file FILE --ca-file PEM
                   [--host 127.0.0.1] [--runs 5] [--expect-all N] [--expect-unseen N]

The TLS context trusts only the CA file and checks the certificate against --host; it is built once,
as the program builds its context once per trust store.
"""
import argparse
import imaplib
import ssl
import statistics
import sys
import time


def check(host, port, user, password, context):
    """One check; returns the number of UIDs of both searches."""
    client = imaplib.IMAP4(host, port, timeout=10)
    try:
        client.starttls(ssl_context=context)
        client.login(user, password)
        status, _ = client.select("INBOX", readonly=True)  # EXAMINE
        if status != "OK":
            raise imaplib.IMAP4.error("EXAMINE INBOX: " + status)
        counts = []
        for criterion in ("ALL", "UNSEEN"):
            status, data = client.uid("SEARCH", criterion)
            if status != "OK":
                raise imaplib.IMAP4.error("UID SEARCH " + criterion + ": " + status)
            counts.append(len(data[0].split()) if data and data[0] else 0)
        client.logout()  # waits for the server's BYE and OK, then closes
        return counts
    except BaseException:
        client.shutdown()
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--ca-file", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--expect-all", type=int)
    parser.add_argument("--expect-unseen", type=int)
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs must be at least 1")
    with open(options.password_file, encoding="utf-8") as file:
        password = file.read().rstrip("\r\n")

    context = ssl.create_default_context(cafile=options.ca_file)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    try:
        check(options.host, options.port, options.user, password, context)
        times = []
        for _ in range(options.runs):
            start = time.perf_counter()
            counts = check(options.host, options.port, options.user, password, context)
            times.append((time.perf_counter() - start) * 1000.0)
    except (OSError, imaplib.IMAP4.error) as error:
        print("imaplib_check: " + str(error), file=sys.stderr)
        return 1
    for name, expected, got in (("all", options.expect_all, counts[0]), ("unseen", options.expect_unseen, counts[1])):
        if expected is not None and expected != got:
            print("imaplib_check: UID SEARCH %s returned %d UIDs, not %d" % (name.upper(), got, expected), file=sys.stderr)
            return 1
    print("imaplib_check median_ms=%.3f runs=%d all=%d unseen=%d" % (statistics.median(times), len(times), counts[0], counts[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
