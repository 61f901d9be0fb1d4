#!/usr/bin/env python3
"""Names with any bytes through the helper's JSON, as a caller written in Python sees them.

  fsnames.py encode   standard input: a JSON value whose strings (not keys) are the hex of byte
                      strings; standard output: the same value with each such string
                      os.fsdecode'd, as json.dumps writes it (lone surrogate escapes for bytes
                      that are not UTF-8)
  fsnames.py decode   standard input: reply lines; standard output: one line a reply, every
                      string and key replaced by the hex of os.fsencode of what json.loads gave
"""
import json
import os
import sys


def encode(value):
    if isinstance(value, str):
        return os.fsdecode(bytes.fromhex(value))
    if isinstance(value, list):
        return [encode(item) for item in value]
    if isinstance(value, dict):
        return {key: encode(item) for key, item in value.items()}
    return value


def decode(value):
    if isinstance(value, str):
        return os.fsencode(value).hex()
    if isinstance(value, list):
        return [decode(item) for item in value]
    if isinstance(value, dict):
        return {decode(key): decode(item) for key, item in value.items()}
    return value


def main():
    if sys.argv[1] == "encode":
        print(json.dumps(encode(json.load(sys.stdin))))
    else:
        for line in sys.stdin:
            print(json.dumps(decode(json.loads(line))))


if __name__ == "__main__":
    main()
