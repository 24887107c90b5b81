# Writes STAGE/SHA256SUMS: one "checksum  path" line per file of the staged release, in path
# order, in the format `sha256sum -c` reads.
# cmake -DSTAGE=... -P this
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 ${STAGE}/${file} sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${STAGE}/SHA256SUMS "${sums}")
