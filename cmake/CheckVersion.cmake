# cmake -DVERSION=<project version> -DCHANGELOG=<debian/changelog>
#       -DMETAINFO=<AppStream metainfo> -P CheckVersion.cmake
# The package's version is the project's: the newest changelog entry and the
# newest AppStream release carry the version of the top CMakeLists.txt's
# project() exactly (the package is native: no Debian revision).
file(READ "${CHANGELOG}" changelog)
string(REGEX MATCH "^[^\n]*" first "${changelog}")
if(NOT first MATCHES "^corvane \\(([^)]+)\\) [a-z-]+; urgency=[a-z]+$")
  message(FATAL_ERROR "${CHANGELOG}: the first line is not a changelog entry of corvane: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} is at ${CMAKE_MATCH_1}, the project (CMakeLists.txt) at ${VERSION}: "
                      "add a changelog entry for ${VERSION} (dch -v ${VERSION})")
endif()
# Releases are listed newest first.
file(READ "${METAINFO}" metainfo)
if(NOT metainfo MATCHES "<release version=\"([^\"]+)\"")
  message(FATAL_ERROR "${METAINFO} lists no release")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${METAINFO}'s newest release is ${CMAKE_MATCH_1}, the project (CMakeLists.txt) is at ${VERSION}")
endif()
message(STATUS "debian/changelog, the metainfo and the project are all at ${VERSION}")
