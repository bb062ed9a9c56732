# Run by CPack after the install into its staging folder, before it packs:
# what belongs to the Debian package alone.
file(MAKE_DIRECTORY ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides)
file(COPY_FILE ${CPACK_NOLF_LINTIAN_OVERRIDES}
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides/nolf)
# Debian's zsh looks for the completion functions of packages in
# vendor-completions: site-functions, where an install below /usr/local
# puts them, is for what the machine's administrator adds.
set(zsh ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/zsh)
file(MAKE_DIRECTORY ${zsh}/vendor-completions)
file(RENAME ${zsh}/site-functions/_nolf ${zsh}/vendor-completions/_nolf)
file(REMOVE_RECURSE ${zsh}/site-functions)
