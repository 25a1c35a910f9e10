#!/usr/bin/python3
"""A FUSE file system whose every call below its root blocks, like a network share whose server
stopped answering. Needs Debian's python3-fuse. Usage: backup_hang_fs.py MOUNTPOINT -f -o subtype=sshfs
Unmounted (and every blocked caller released with an error) when the process is killed."""
import errno
import stat
import threading

import fuse

fuse.fuse_python_api = (0, 2)


def hang(*_args, **_kwargs):
    threading.Event().wait()
    return -errno.EIO


class HangFS(fuse.Fuse):
    def getattr(self, path):
        if path == "/":
            st = fuse.Stat()
            st.st_mode = stat.S_IFDIR | 0o755
            st.st_nlink = 2
            return st
        return hang()

    statfs = hang
    readdir = hang
    access = hang
    mkdir = hang
    create = hang
    open = hang
    mknod = hang
    unlink = hang
    rename = hang


if __name__ == "__main__":
    server = HangFS(dash_s_do="setsingle")
    server.multithreaded = True
    server.parse(errex=1)
    server.main()
