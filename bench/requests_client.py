#!/usr/bin/python3
"""The login's two posts done with requests.Session, as a Python user would.

Usage: requests_client.py BASE_URL CA_FILE USER PASSWORD

For every line read from stdin it logs in once and prints "ns N", the
nanoseconds the two posts and the reading of the five fields took, so that
the caller's pipe and Python's start-up stay out of the figure. Any failure
prints "error TEXT" instead.
"""

import sys
import time

import requests

FIRST_PATH = "/sso/loginSPProvideLoginInfoServlet"
SECOND_PATH = "/idpSSO"
RESULT_FIELDS = ("SAMLResponse", "ssoToken", "checkTime", "cipherCode", "iv")


def form(req_id, user, password):
    return [
        ("ReqID", req_id), ("act", ""), ("signedInfo", ""), ("needAuth", ""),
        ("kickout", "N"), ("entityId", ""), ("assertHashType", "3"),
        ("name", user), ("password", password), ("authCode", ""),
        ("ydname", ""), ("ydpassword", ""),
    ]


def hidden_value(page, name):
    at = page.index('"%s"' % name)
    start = page.index('value="', at) + 7
    return page[start:page.index('"', start)]


def login(session, base, user, password):
    reply1 = session.post(base + FIRST_PATH, data=form("", user, password)).text
    if not reply1.startswith("OK"):
        raise RuntimeError("first reply: " + reply1)
    page = session.post(base + SECOND_PATH, data=form(reply1[2:], user, password)).text
    return [hidden_value(page, name) for name in RESULT_FIELDS]


def main():
    base, ca_file, user, password = sys.argv[1:5]
    session = requests.Session()
    session.verify = ca_file
    for _ in sys.stdin:
        try:
            start = time.perf_counter_ns()
            login(session, base, user, password)
            print("ns %d" % (time.perf_counter_ns() - start), flush=True)
        except Exception as e:  # reported to the caller, which ends the row
            print("error %s" % str(e).replace("\n", " "), flush=True)


if __name__ == "__main__":
    main()
