# Runs penumbrix-cache in a scratch folder of the build tree and checks its files and output.
# Variables: TOOL (the executable), WORK (scratch folder), FIXTURES (the cache fixtures),
# EMULATOR (what runs a cross-built TOOL, empty for a native one).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/Data)
file(WRITE ${WORK}/Data/tri.obj "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")

function(run expected_status)
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # Text streams end lines with CR LF on Windows.
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "penumbrix-cache ${ARGN}: exit ${status}, expected ${expected_status}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect text haystack)
  string(FIND "${haystack}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected '${text}' in:\n${haystack}")
  endif()
endfunction()

# The loader's own name, the loader's debug lines, SceneNodeBase as given.
run(0 Data/tri.obj 4 0.5 --scene-node-base 7)
set(cached "${WORK}/Cache/Data#tri.obj_4_0.500000.mesh")
if(NOT EXISTS "${cached}")
  message(FATAL_ERROR "no cache file ${cached}")
endif()
# Messages show paths with the system's separator: "\" under the Windows build's emulator.
if(EMULATOR)
  set(sep "\\")
else()
  set(sep "/")
endif()
expect("SetOBJ('Data${sep}tri.obj')\n{\n   SimpleIndexedMesh: 1 Triangles" "${err}")
file(SIZE "${cached}" size)
if(NOT size EQUAL 204)
  message(FATAL_ERROR "cache file of one triangle has ${size} bytes, expected 204")
endif()

run(0 --dump "Cache/Data#tri.obj_4_0.500000.mesh")
expect("vertex stride: 32" "${out}")
expect("bounds: (0, 0, 0) - (0.5, 0.5, 0)" "${out}")
expect("BVH section: scene node base 7, 1 nodes, 1 leaf entries" "${out}")
expect("vertices: 3\nindices: 3 (1 triangles)\nend tag: present" "${out}")
expect("triangle 0: 0 1 2" "${out}")

# A failed import writes the empty 52-byte file, as the loader does, to the file asked for.
run(1 Data/missing.obj 0 1 --out Cache/empty.mesh)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/Cache/empty.mesh ${FIXTURES}/empty.mesh
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "failed import did not give the 52-byte empty file")
endif()

# A damaged file is reported, not read past its end.
file(READ ${FIXTURES}/one_triangle.mesh hex HEX)
string(SUBSTRING "${hex}" 0 200 hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
file(WRITE ${WORK}/short.mesh "")
execute_process(COMMAND printf "${escaped}" OUTPUT_FILE ${WORK}/short.mesh)
run(1 --dump short.mesh)
expect("damaged: its length is not the one its counts give" "${out}")

# A hierarchy whose links leave its node list is damaged too.
file(COPY ${FIXTURES}/bad_child.mesh DESTINATION ${WORK})
run(1 --dump bad_child.mesh)
expect("damaged: a child link points outside the node list" "${out}")

# A path that is not ASCII reaches the file system as the same name (UTF-8 on Linux, the wide
# name on Windows), and no temporary file stays behind.
run(0 Data/tri.obj 0 1 --out "Cache/café.mesh")
if(NOT EXISTS "${WORK}/Cache/café.mesh")
  file(GLOB got RELATIVE ${WORK}/Cache ${WORK}/Cache/*)
  message(FATAL_ERROR "no Cache/café.mesh; the folder holds: ${got}")
endif()
expect("café.mesh: 3 vertices" "${out}")
file(GLOB left ${WORK}/Cache/*.tmp*)
if(left)
  message(FATAL_ERROR "temporary files left: ${left}")
endif()
run(0 --dump "Cache/café.mesh")

# A write that does not fit the disk (a file-size limit; POSIX only) exits 1 with the reason,
# and the cache file already there keeps its bytes.
if(NOT EMULATOR)
  file(READ "${cached}" before HEX)
  execute_process(COMMAND sh -c "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"" ${TOOL} Data/tri.obj 4 0.5
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "write onto a full disk: exit ${status}, expected 1\n${out}\n${err}")
  endif()
  expect("penumbrix-cache: cannot write Cache/Data#tri.obj_4_0.500000.mesh: could not write" "${err}")
  expect("File too large" "${err}")
  file(READ "${cached}" after HEX)
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "the cache file changed after a failed write")
  endif()
  file(GLOB left ${WORK}/Cache/*.tmp*)
  if(left)
    message(FATAL_ERROR "temporary files left: ${left}")
  endif()
endif()

# Usage errors.
run(2 Data/tri.obj notanumber 1)
file(REMOVE_RECURSE ${WORK})
