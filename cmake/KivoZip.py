#!/usr/bin/env python3
"""Packs a folder into a zip whose bytes depend only on the files' contents and names.

    KivoZip.py OUT.zip PARENT FOLDER EPOCH

Every entry below PARENT/FOLDER, named FOLDER/..., in sorted order (folders with a
trailing slash before what they hold), with the time EPOCH (seconds, UTC; a zip holds times
from 1980 on, in steps of two seconds) and fixed attributes: no owner, mode or time of the
building machine goes in.
"""
import os
import sys
import time
import zipfile


def main():
    out, parent, folder, epoch = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # 1980-01-01, the first time a zip holds
    names = []
    for top, dirs, files in os.walk(os.path.join(parent, folder)):
        rel = os.path.relpath(top, parent).replace(os.sep, "/")
        names.append(rel + "/")
        names.extend(rel + "/" + f for f in files)
    names.sort()
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as archive:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 0  # MS-DOS attributes, as Windows' own zip folders write them
            if name.endswith("/"):
                info.external_attr = 0x10  # folder
                archive.writestr(info, b"")
            else:
                info.external_attr = 0x20  # archive bit
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(os.path.join(parent, name), "rb") as f:
                    archive.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
