cmake_minimum_required(VERSION 3.25)
# Builds the Debian package with cpack in the build directory, lists it,
# unpacks it into a temporary root and checks what is there: the program
# (which starts), its TLS module, the desktop file and the metainfo (both
# valid), the icons, and Depends computed from the program's libraries.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_CPACK_COMMAND} -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}/out")
file(GLOB debs "${WORK}/out/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb, got: ${debs}")
endif()
list(GET debs 0 deb)

run(dpkg-deb -c "${deb}")
set(listing "${out}")
# The TLS module is loaded at run time, so only this list and dpkg-shlibdeps
# reading the module itself keep it (and libssl3) in the package.
set(expected ./usr/bin/zelborfm ./usr/lib/zelborfm/libzelborfm_tls.so
    ./usr/share/applications/zelborfm.desktop
    ./usr/share/metainfo/com.zelborfm.ZelborFM.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/zelborfm.svg)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND expected ./usr/share/icons/hicolor/${size}x${size}/apps/zelborfm.png)
endforeach()
foreach(path ${expected})
  string(FIND "${listing}" " ${path}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks ${path}:\n${listing}")
  endif()
endforeach()

run(dpkg-deb -f "${deb}" Package Version Depends)
set(fields "${out}")
foreach(word "Package: zelborfm" "Version: 1.0.7" "libqt6widgets6" "libqt6dbus6" "libgstreamer1.0-0"
        "libc-ares2" "libnettle8" "libssl3" "gstreamer1.0-plugins-good")
  string(FIND "${fields}" "${word}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package's fields lack ${word}:\n${fields}")
  endif()
endforeach()

set(root "${WORK}/root")
run(dpkg-deb -x "${deb}" "${root}")
run(desktop-file-validate "${root}/usr/share/applications/zelborfm.desktop")
run(appstreamcli validate --no-net "${root}/usr/share/metainfo/com.zelborfm.ZelborFM.metainfo.xml")
# It starts: up on the offscreen platform until SIGTERM ends it with 0.
run(env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=offscreen ZELBORFM_SITE_URL=http://127.0.0.1:9
    timeout --preserve-status -s TERM 3 "${root}/usr/bin/zelborfm")
file(REMOVE_RECURSE "${WORK}")
message(STATUS "${deb}: complete")
