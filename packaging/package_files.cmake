# Run by CPack after the install into its staging folder, before it packs:
# what belongs to the Debian package alone.
file(MAKE_DIRECTORY ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides)
file(COPY_FILE ${CPACK_NOLF_LINTIAN_OVERRIDES}
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides/nolf)
