# Generated from the project version in CMakeLists.txt by
# python/tools/generate_version.py; do not edit.
"""The package's version, which is the library's project version."""
__version__ = '1.1.0'
