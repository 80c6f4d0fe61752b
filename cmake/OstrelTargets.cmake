# Shared settings for the project's own targets.

# Warnings as errors for our code only (never for generated or third-party code).
# The clang fuzz build reports warnings without failing: g++ is the compiler that gates.
function(ostrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wno-missing-field-initializers
    # GCC 12 reports false positives inside libstdc++ string code at -O2/-O3.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow -Wno-restrict -Wno-array-bounds>)
  if(NOT OSTREL_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Sources of a module: every .cpp below the given folders, picked up as files are added.
function(ostrel_glob_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A static library of the globbed sources of a folder; an interface library
# while the folder has no sources yet, so dependants link it either way.
function(ostrel_static_module name dir)
  ostrel_glob_sources(srcs ${dir})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    ostrel_warnings(${name})
    ostrel_unity_build(${name} ${dir})
    set(${name}_KIND PUBLIC PARENT_SCOPE)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    set(${name}_KIND INTERFACE PARENT_SCOPE)
  endif()
endfunction()

# Unity builds: a module's units are compiled a few at a time, each batch once
# through the headers they share. A batch holds units of one subject folder only
# (the first folder below the module's root), so a unit can clash only with its
# own subject's units; README "Unity builds" says what a unit must avoid. To check
# that each unit includes what it uses, turn it off with the precompiled headers
# (-DOSTREL_UNITY_BUILD=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON).
option(OSTREL_UNITY_BUILD "Compile each subject folder's units in batches" ON)
set(OSTREL_UNITY_BATCH_SIZE 32 CACHE STRING "Most units in one unity batch")

function(ostrel_unity_build target root)
  if(NOT OSTREL_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  set(subjects)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${target_dir} NORMALIZE OUTPUT_VARIABLE abs)
    file(RELATIVE_PATH rel ${root} ${abs})
    if(rel MATCHES "^\\.\\./")
      continue()
    endif()
    # A unit that cannot share a batch says so in its first line (README).
    file(STRINGS ${abs} alone LIMIT_INPUT 400 LIMIT_COUNT 1 REGEX "^// Compiled alone in unity builds")
    if(alone)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    if(rel MATCHES "^([^/]+)/")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" subject)
    else()
      set(subject top)
    endif()
    list(APPEND subjects ${subject})
    list(APPEND units_${subject} ${src})
  endforeach()
  list(REMOVE_DUPLICATES subjects)
  foreach(subject IN LISTS subjects)
    # Even batches: 9 units make batches of 5 and 4, not 8 and 1.
    list(SORT units_${subject})
    list(LENGTH units_${subject} count)
    math(EXPR batches "(${count} + ${OSTREL_UNITY_BATCH_SIZE} - 1) / ${OSTREL_UNITY_BATCH_SIZE}")
    math(EXPR per_batch "(${count} + ${batches} - 1) / ${batches}")
    set(index 0)
    foreach(src IN LISTS units_${subject})
      math(EXPR batch "${index} / ${per_batch}")
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${subject}_${batch})
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ takes every unit of a batch for a header, so a coroutine frame or a
    # class of a unit that keeps a file-local type or a lambda would fail
    # -Wsubobject-linkage. It stays on for real headers in the build without
    # batches.
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD_CODE_BEFORE_INCLUDE "#pragma GCC diagnostic ignored \"-Wsubobject-linkage\"")
  endif()
endfunction()

# What the App's units include most, for the precompiled headers of the App
# and of the Qt tests: every unit loads its target's header, so it holds these
# rather than Qt's umbrella headers (<QtWidgets> alone made it half again as
# large).
set(OSTREL_PRECOMPILED_QT
  <QPointer> <QString> <QWidget> <QVBoxLayout> <QLabel> <QHBoxLayout> <QPushButton> <QTimer>
  <QPainter> <QToolButton> <QObject> <QScrollArea> <QPainterPath> <QLineEdit> <QColor> <QEvent>
  <QList> <QScrollBar> <QMouseEvent> <QAbstractButton> <QStringList> <QApplication> <QKeyEvent>
  <QGuiApplication> <QFrame> <QVariant> <QStackedWidget> <QDateTime> <QFontDatabase>
  <QVariantAnimation> <QUrl> <QPlainTextEdit> <QByteArray> <QTextLayout> <QMimeData> <QMargins>
  <QComboBox> <QThreadPool> <QMenu> <QLocale> <QFont> <QAbstractScrollArea> <QStackedLayout>
  <QRegularExpression> <QPoint> <QLayout> <QImage> <QFontMetricsF> <QClipboard> <QCheckBox>
  <QButtonGroup> <QAction> <QPixmap> <QFontMetrics> <QCoreApplication>)
set(OSTREL_PRECOMPILED_STD <functional> <optional> <memory> <algorithm> <vector> <string> <filesystem> <chrono> <map>)
