# Unity builds of the core library: the sources of one folder are compiled a few at a time as one
# translation unit, so that the heavy headers (the standard library, fmt, nlohmann/json, Boost)
# are parsed once per batch instead of once per file. The batch files name their sources by paths
# from the source root, so that the compiler cache finds the same text (and the same line
# markers) in every checkout of the tree (CMake's own unity files hold absolute paths).
#
# A file with source properties of its own is compiled on its own. So is a file that cannot
# share a translation unit with its neighbours: one whose file-local names (anonymous namespace,
# static) clash with those of another file of its folder ("redefinition of ...", "conflicting
# declaration ..."): name it in KESTRAV_UNITY_ALONE below. -DKESTRAV_UNITY=OFF compiles every file
# on its own.
option(KESTRAV_UNITY "Compile the sources of each folder in batches (unity build)" ON)
set(KESTRAV_UNITY_BATCH 8 CACHE STRING "Most source files in one unity batch")

# Paths from the source root.
set(KESTRAV_UNITY_ALONE
  src/modules/activity_log/writer.cpp
  src/modules/disk_guard/duplicates.cpp
  src/modules/encryptor/file_jobs.cpp
  src/modules/encryptor/folder.cpp
  src/modules/quick_launcher/store.cpp
  src/modules/quick_launcher/transfer.cpp
  src/modules/rule_engine/patterns.cpp
  src/modules/smart_delete/delta.cpp
  src/modules/smart_delete/similar_scan.cpp
  src/modules/virtual_dir/linked_dirs.cpp
  src/modules/virtual_dir/listing.cpp
  src/modules/virtual_dir/real_files.cpp
  src/modules/virtual_dir/search.cpp
  src/modules/virtual_dir/tree.cpp
  src/platform/file_ops.cpp
  src/platform/folder_listing.cpp
  src/platform/single_instance.cpp
  src/platform/target_tree.cpp
  src/platform/user_folders.cpp
  src/text/utf8.cpp
  src/text/white_space.cpp
)
list(TRANSFORM KESTRAV_UNITY_ALONE PREPEND ${CMAKE_SOURCE_DIR}/)

# kestrav_unity_sources(OUT NAME FILE...): OUT receives the list to compile in place of FILE...:
# a generated batch for each group of files of one folder, and the files left out as they are.
function(kestrav_unity_sources out name)
  if(NOT KESTRAV_UNITY)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(result "")
  set(dirs "")
  foreach(src ${ARGN})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(defs ${src} COMPILE_DEFINITIONS)
    get_source_file_property(opts ${src} COMPILE_OPTIONS)
    if(skip OR defs OR opts OR src IN_LIST KESTRAV_UNITY_ALONE OR NOT src MATCHES "\\.cpp$")
      list(APPEND result ${src})
      continue()
    endif()
    get_filename_component(dir ${src} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${dir}" key)
    if(NOT DEFINED group_${key})
      list(APPEND dirs ${dir})
    endif()
    list(APPEND group_${key} ${src})
  endforeach()
  set(unity_dir ${CMAKE_BINARY_DIR}/unity/${name})
  foreach(dir ${dirs})
    string(MAKE_C_IDENTIFIER "${dir}" key)
    list(SORT group_${key})
    list(LENGTH group_${key} count)
    if(count EQUAL 1)
      list(APPEND result ${group_${key}})
      continue()
    endif()
    file(RELATIVE_PATH rel_dir ${CMAKE_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${rel_dir}" stem)
    set(batch 0)
    set(in_batch 0)
    set(content "")
    foreach(src ${group_${key}})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      string(APPEND content "#include \"${rel}\"\n")
      math(EXPR in_batch "${in_batch} + 1")
      if(in_batch EQUAL KESTRAV_UNITY_BATCH)
        file(CONFIGURE OUTPUT ${unity_dir}/${stem}_${batch}.cpp CONTENT "${content}" @ONLY)
        list(APPEND result ${unity_dir}/${stem}_${batch}.cpp)
        math(EXPR batch "${batch} + 1")
        set(in_batch 0)
        set(content "")
      endif()
    endforeach()
    if(in_batch GREATER 0)
      file(CONFIGURE OUTPUT ${unity_dir}/${stem}_${batch}.cpp CONTENT "${content}" @ONLY)
      list(APPEND result ${unity_dir}/${stem}_${batch}.cpp)
    endif()
  endforeach()
  # g++ takes the sources a batch includes for headers, and warns about each of their classes
  # that holds a type of their own anonymous namespace (-Wsubobject-linkage): right for a header,
  # wrong for these. The warning stays on for every file compiled on its own (the tests among
  # them), which include the headers.
  #
  # A batch names its sources from the source root, found through -iquote: each included source
  # then has the name (__FILE__, std::source_location, debug information) that it has when it is
  # compiled on its own, so that crash reports and assertion texts read the same.
  foreach(src ${result})
    string(FIND "${src}" "${unity_dir}/" at)
    if(at EQUAL 0)
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -iquote ${CMAKE_SOURCE_DIR})
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -Wno-subobject-linkage)
      endif()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
