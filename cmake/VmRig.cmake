# The programs that work on the machine-test rig (tests/vm): where the
# sources and the guest are, and the program they start.
# The rig itself (tests/vm/vm_rig.h), one small library for them all.
if(NOT TARGET corvane_vm_rig)
  add_library(corvane_vm_rig STATIC ${CORVANE_ROOT}/tests/vm/vm_rig.cpp)
  target_include_directories(corvane_vm_rig PUBLIC ${CORVANE_ROOT})
  target_link_libraries(corvane_vm_rig PUBLIC Threads::Threads)
endif()

function(corvane_vm_program target program)
  target_include_directories(${target} PRIVATE ${CORVANE_ROOT})
  target_link_libraries(${target} PRIVATE corvane_vm_rig)
  target_compile_definitions(${target} PRIVATE
    CORVANE_SOURCE_DIR="${CORVANE_ROOT}"
    CORVANE_VM_DIR="${CMAKE_BINARY_DIR}/vm"
    ${program})
endfunction()
