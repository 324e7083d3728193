# Read by cpack for each generator. The tarball is installed into its tree
# with DESTDIR under /usr, as the .deb is, so the examples inside it name
# /usr/bin/tallymere and not cpack's scratch directory.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
endif()
