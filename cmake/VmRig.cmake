# The programs that work on the machine-test rig (tests/vm): where the
# sources and the guest are, and the program they start.
function(corvane_vm_program target program)
  target_include_directories(${target} PRIVATE ${CORVANE_ROOT})
  target_compile_definitions(${target} PRIVATE
    CORVANE_SOURCE_DIR="${CORVANE_ROOT}"
    CORVANE_VM_DIR="${CMAKE_BINARY_DIR}/vm"
    ${program})
endfunction()
