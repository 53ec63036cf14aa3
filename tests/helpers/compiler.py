"""The C++ compiler the tests that build a program or a module of their own use: CXX, else c++
or g++; None when there is none."""
import os
import shutil


def compiler():
    for name in (os.environ.get("CXX"), "c++", "g++"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None
