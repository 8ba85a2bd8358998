# Installs libdeflate's static library and header, and a pkg-config file for them.
file(MAKE_DIRECTORY ${PREFIX}/lib/pkgconfig)
file(INSTALL ${SOURCE}/libdeflate.h DESTINATION ${PREFIX}/include)
file(COPY_FILE ${SOURCE}/libdeflatestatic.lib ${PREFIX}/lib/libdeflate.a)
file(READ ${SOURCE}/libdeflate.h header)
string(REGEX MATCH "LIBDEFLATE_VERSION_STRING[ \t]+\"([0-9.]+)\"" _ "${header}")
file(WRITE ${PREFIX}/lib/pkgconfig/libdeflate.pc
"prefix=${PREFIX}
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: ${CMAKE_MATCH_1}
Libs: -L\${libdir} -ldeflate
Cflags: -I\${includedir}
")
