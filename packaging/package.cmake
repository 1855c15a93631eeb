# What the Debian package adds to the installed programs: the manual pages,
# the services of harbex with their settings and log rotation, the
# copyright and changelog, the maintainer scripts that make the user the
# services run as. Then the package itself: cpack -G DEB in a build folder.
set(VENDORIA_MAINTAINER "Vendoria developers <maintainers@vendoria.example>"
    CACHE STRING "The Debian package's maintainer: a name and a mail address")

set(pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(VENDORIA_DOC_DIR ${CMAKE_INSTALL_DOCDIR})

# Manual pages and the changelog go in compressed as Debian wants them:
# gzip -9, without a name or time stamp, so that a rebuild is the same.
set(pkg_gzipped)
function(vendoria_gzip source name)
  add_custom_command(
    OUTPUT ${pkg_out}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${pkg_out}/${name}.gz
    DEPENDS ${source}
    VERBATIM)
  set(pkg_gzipped ${pkg_gzipped} ${pkg_out}/${name}.gz PARENT_SCOPE)
endfunction()

vendoria_gzip(${pkg_src}/man/ordmend.1 ordmend.1)
vendoria_gzip(${pkg_src}/debian/changelog changelog)
install(FILES ${pkg_out}/ordmend.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg_out}/changelog.gz ${pkg_src}/debian/copyright
        DESTINATION ${VENDORIA_DOC_DIR})

if(TARGET harbex)
  vendoria_gzip(${pkg_src}/man/harbex.1 harbex.1)
  install(FILES ${pkg_out}/harbex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The services: a template each, the instance names the store
  # /var/lib/vendoria/<instance>, its options in /etc/vendoria/<instance>.conf.
  install(FILES ${pkg_src}/systemd/harbex-serve@.service
                ${pkg_src}/systemd/harbex-web@.service
          DESTINATION lib/systemd/system)
  install(FILES ${pkg_src}/systemd/low-ports.conf
          DESTINATION ${VENDORIA_DOC_DIR}/examples)
  install(FILES ${pkg_src}/etc/demo.conf DESTINATION /etc/vendoria)
  install(FILES ${pkg_src}/logrotate/vendoria DESTINATION /etc/logrotate.d)
endif()
add_custom_target(package_files ALL DEPENDS ${pkg_gzipped})

set(CPACK_PACKAGE_NAME vendoria)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_CONTACT "${VENDORIA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "On-line store door for bulletin-board systems, with its own host")
set(CPACK_PACKAGE_DESCRIPTION
    "Vendoria is an on-line store that a bulletin-board system offers its
callers. The door module (libvndra.so) shows the store's catalogue, takes
the caller's order and electronic check draft, appends the order to the
store's orders file, raises the caller's access level and leaves the sysop
a message. ordmend is the sysop's repair tool for the orders file.

harbex is a host of its own for the door: a visit on the local terminal,
a board for callers over telnet and SSH (services harbex-serve@ and
harbex-web@ run a store as the user vendoria), a door under other BBS
software, a web storefront, and the sysop's tools for stores, callers and
orders.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts make the user vendoria with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
# The file transfers to network callers run lrzsz's programs; logrotate
# takes the rule for the stores' logs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lrzsz, logrotate")
# Our own maintainer scripts: CPack's would run ldconfig, which libraries in
# a private folder do not need.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${pkg_src}/debian/postinst ${pkg_src}/debian/postrm)
if(TARGET harbex)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg_src}/debian/conffiles)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
