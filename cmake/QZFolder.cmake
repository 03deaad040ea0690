# The Qt Widgets headers (and the standard ones) that most units of the Qt Widgets folders and their tests read,
# precompiled once per library or test program when QZ_PRODUCT_PCH (libraries) or QZ_TEST_QT_PCH (tests) is on.
# Off by default: with the build type's -O2 -g the precompiled header weighs 200 MB, and loading it cost as much
# as parsing the headers (playback/slideshow/QZSlideShow.cpp, see bench/README.md).
set(QZ_QT_WIDGETS_PCH <QApplication> <QWidget> <QPainter> <QImage> <QTimer> <QLabel> <QPushButton> <QLineEdit>
    <QComboBox> <QCheckBox> <QSpinBox> <QTabWidget> <QVBoxLayout> <QHBoxLayout> <QFormLayout> <QAction> <QMenu>
    <QMouseEvent> <QTreeWidget> <QListWidget> <QHeaderView> <QSlider> <QStyle> <QSplitter>
    <algorithm> <cmath> <mutex> <string> <vector> <memory> <functional> <map>)
option(QZ_PRODUCT_PCH "Precompile the Qt Widgets headers for the Qt Widgets libraries" OFF)

# qz_folder_library(<target> DIR <dir> [SUBDIRS <sub-folders...>] [LIBS <public libs...>] [QT]
#                   [WIDGETS_PCH [PCH_FROM <target>]])
# One static library from every *.cpp directly in <dir> and in each of its SUBDIRS (a folder's feature
# sub-folders, which share the library because their units call each other both ways). A folder without sources yet becomes an INTERFACE
# target with the same include path and links, so the layers above can name it before its code exists.
# QT switches AUTOMOC on. WIDGETS_PCH precompiles QZ_QT_WIDGETS_PCH for the library, or takes the precompiled
# headers of PCH_FROM (a library of the same folder, so with the same compile flags).
function(qz_folder_library target)
  cmake_parse_arguments(ARG "QT;WIDGETS_PCH" "DIR;PCH_FROM" "LIBS;SUBDIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_SUBDIRS)
    file(GLOB sub_sources CONFIGURE_DEPENDS ${ARG_DIR}/${sub}/*.cpp)
    if(NOT sub_sources)
      message(FATAL_ERROR "${target}: the sub-folder ${sub} has no sources")
    endif()
    list(APPEND sources ${sub_sources})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    if(ARG_QT)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
    if(ARG_WIDGETS_PCH AND QZ_PRODUCT_PCH)
      if(ARG_PCH_FROM AND TARGET ${ARG_PCH_FROM})
        target_precompile_headers(${target} REUSE_FROM ${ARG_PCH_FROM})
      else()
        target_precompile_headers(${target} PRIVATE ${QZ_QT_WIDGETS_PCH})
      endif()
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# qz_split_by_definition(<definition> <prefix> <sources> <headers> <out_changed> <out_unchanged>)
# Splits a folder's units (its include prefix, e.g. "foundation" or "video/core") into those whose compilation
# the definition changes (they test it in a preprocessor line, or include, directly or through the folder's
# other headers, a header that does) and the rest, which a folder's two builds can share.
function(qz_split_by_definition definition prefix sources headers out_changed out_unchanged)
  set(marked "")
  foreach(header IN LISTS headers)
    file(STRINGS ${header} hits REGEX "^[ \t]*#.*${definition}")
    if(hits)
      list(APPEND marked ${header})
    endif()
  endforeach()
  # Headers that include a marked header are marked too, until nothing changes.
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(header IN LISTS headers)
      if(header IN_LIST marked)
        continue()
      endif()
      file(STRINGS ${header} includes REGEX "^#include \"${prefix}/[A-Za-z0-9_]+\\.h\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"${prefix}/([A-Za-z0-9_]+\\.h)\".*" "${CMAKE_CURRENT_SOURCE_DIR}/\\1"
               included "${line}")
        if(included IN_LIST marked)
          list(APPEND marked ${header})
          set(changed TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(changed_units "")
  set(unchanged_units "")
  foreach(source IN LISTS sources)
    file(STRINGS ${source} hits REGEX "^[ \t]*#.*${definition}")
    set(depends ${hits})
    if(NOT depends)
      file(STRINGS ${source} includes REGEX "^#include \"${prefix}/[A-Za-z0-9_]+\\.h\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"${prefix}/([A-Za-z0-9_]+\\.h)\".*" "${CMAKE_CURRENT_SOURCE_DIR}/\\1"
               included "${line}")
        if(included IN_LIST marked)
          set(depends TRUE)
          break()
        endif()
      endforeach()
    endif()
    if(depends)
      list(APPEND changed_units ${source})
    else()
      list(APPEND unchanged_units ${source})
    endif()
  endforeach()
  set(${out_changed} ${changed_units} PARENT_SCOPE)
  set(${out_unchanged} ${unchanged_units} PARENT_SCOPE)
endfunction()
