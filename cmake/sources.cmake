# The sources of libvekonfs, folder by folder, in one place: the library's
# build (CMakeLists.txt) and the fuzz targets (fuzz/CMakeLists.txt), which
# compile them with their own instrumentation, both read them from here.
# Each folder is globbed, so that a new source file needs no edit.
get_filename_component(vekonfs_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The domain-free mechanisms, which the platform stand-ins and the tool link too, and the
# mechanisms the subsystems share (linked into the library statically) besides them.
set(VEKONFS_UTIL_SOURCES ${vekonfs_root}/common/file_lock.cpp ${vekonfs_root}/common/parent_directory.cpp
  ${vekonfs_root}/common/whole_file.cpp)
file(GLOB VEKONFS_COMMON_SOURCES CONFIGURE_DEPENDS ${vekonfs_root}/common/*.cpp)
list(REMOVE_ITEM VEKONFS_COMMON_SOURCES ${VEKONFS_UTIL_SOURCES})

# The subsystems, built together (kerberos/ keeps its principal in the service settings, by service/'s layout).
file(GLOB VEKONFS_RULES_SOURCES CONFIGURE_DEPENDS ${vekonfs_root}/rules/*.cpp)
file(GLOB VEKONFS_IDMAP_SOURCES CONFIGURE_DEPENDS ${vekonfs_root}/idmap/*.cpp)
file(GLOB VEKONFS_SERVICE_SOURCES CONFIGURE_DEPENDS ${vekonfs_root}/service/*.cpp)
file(GLOB VEKONFS_KERBEROS_SOURCES CONFIGURE_DEPENDS ${vekonfs_root}/kerberos/*.cpp)
set(VEKONFS_SOURCES ${VEKONFS_RULES_SOURCES} ${VEKONFS_IDMAP_SOURCES} ${VEKONFS_SERVICE_SOURCES}
  ${VEKONFS_KERBEROS_SOURCES})
