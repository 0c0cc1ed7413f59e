# The VM stage: one qemu guest boot runs the flash applets on the kernel's own
# MTD drivers (nandsim, mtdram); host-side tests then judge what it recorded.
set(VM_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VM_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/vm)

# Process 1 of the guest: static, since the initramfs holds no libraries.
add_executable(vm_guest_init ${VM_SOURCE_DIR}/guest_init.cpp)
target_include_directories(vm_guest_init PRIVATE ${PROJECT_SOURCE_DIR}/src/update)
target_link_options(vm_guest_init PRIVATE -static)

# Runs only inside the guest (it refuses anywhere else), so ctest never
# runs it directly.
add_executable(vm_guest_tests ${VM_SOURCE_DIR}/guest_tests.cpp)
target_link_libraries(vm_guest_tests PRIVATE testsupport)
add_dependencies(vm_guest_tests update mtd_probe)

add_test(NAME vm_guest
  COMMAND ${VM_SOURCE_DIR}/run_guest.sh ${VM_BINARY_DIR} $<TARGET_FILE:vm_guest_init>
          ${VM_SOURCE_DIR}/modules.txt 300
          /bin/sh ${VM_SOURCE_DIR}/guest_run.sh $<TARGET_FILE:vm_guest_tests>
          $<TARGET_FILE:mtd_probe> ${VM_SOURCE_DIR}/conformance.txt)
set_tests_properties(vm_guest PROPERTIES LABELS vm TIMEOUT 420 FIXTURES_SETUP vm_guest)

add_test(NAME vm_applets
  COMMAND ${VM_SOURCE_DIR}/guest_result.sh ${VM_BINARY_DIR}/work applets)
set_tests_properties(vm_applets PROPERTIES LABELS vm FIXTURES_REQUIRED vm_guest)


# The simulator's answers against the kernel's, from the transcripts above.
add_executable(vm_conformance_tests ${VM_SOURCE_DIR}/conformance_test.cpp)
target_link_libraries(vm_conformance_tests PRIVATE testsupport GTest::gtest_main)
gtest_discover_tests(vm_conformance_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS vm FIXTURES_REQUIRED vm_guest)
