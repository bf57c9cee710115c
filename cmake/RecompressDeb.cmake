# Run by CPack once the .deb is made. CPack 3.25 compresses the package's files lightly; dpkg-deb
# builds it again from its own tree with xz at the highest preset, as the tarball is compressed.
# The files, their modes and the control files stay as CPack wrote them.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.deb$")
        set(tree "${package}.tree")
        file(REMOVE_RECURSE "${tree}")
        execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -z9 -b "${tree}" "${package}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
        file(REMOVE_RECURSE "${tree}")
    endif()
endforeach()
