# Installing the program, its portable archive and its desktop integration.
#
# install_*: install (or pack and unpack) the built program into a temporary
# folder, start that copy and check that it keeps its library beside itself
# and finds its files there. They use the built snipwarden target: build it
# first (they fail with a clear message when it is missing).
# desktop_entry_validate, metainfo_validate: the desktop's own validators.

set(_snip_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_snip_install_test ${CMAKE_CURRENT_LIST_DIR}/test_install.sh)

if(TARGET snipwarden)
  add_test(NAME install_runs_from_prefix
    COMMAND sh ${_snip_install_test} install ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:snipwarden> ${PROJECT_SOURCE_DIR})
  add_test(NAME install_portable_archive
    COMMAND sh ${_snip_install_test} archive ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:snipwarden> ${PROJECT_SOURCE_DIR})
  set_tests_properties(install_runs_from_prefix install_portable_archive PROPERTIES
    TIMEOUT 300
    LABELS install
    # Both install from the same build folder; cpack also reads it.
    RESOURCE_LOCK snipwarden_install)
endif()

# A validator that is not installed makes its test report "skipped", not pass.
function(_snip_validator_test name tool)
  string(TOUPPER "SNIPWARD_${tool}" var)
  string(MAKE_C_IDENTIFIER "${var}" var)
  find_program(${var} ${tool})
  if(${var})
    add_test(NAME ${name} COMMAND ${${var}} ${ARGN})
  else()
    add_test(NAME ${name} COMMAND sh -c "echo '${tool} is not installed (scripts/deps.sh test)'; exit 77")
  endif()
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS install)
endfunction()

_snip_validator_test(desktop_entry_validate desktop-file-validate
  ${_snip_packaging}/snipwarden.desktop)
# desktop-file-validate exits 0 after warnings; they count as failures here.
set_tests_properties(desktop_entry_validate PROPERTIES FAIL_REGULAR_EXPRESSION "warning:|error:")
_snip_validator_test(metainfo_validate appstreamcli
  validate --no-net ${_snip_packaging}/org.example.Snipwarden.metainfo.xml)
