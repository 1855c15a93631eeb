# What an install adds to the programs for a machine that runs them as
# services: the manual pages, the service templates with their settings and
# log rotation, the drop-in for low ports. The Debian package is made from
# this install by debhelper (debian/, `dpkg-buildpackage -b`), which
# compresses the pages, strips the programs into a debug-symbols package
# and adds the changelog, the copyright and the maintainer scripts.
set(pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(VENDORIA_DOC_DIR ${CMAKE_INSTALL_DOCDIR})

install(FILES ${pkg_src}/man/ordmend.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET harbex)
  install(FILES ${pkg_src}/man/harbex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The services: a template each, the instance names the store
  # /var/lib/vendoria/<instance>, its options in /etc/vendoria/<instance>.conf.
  install(FILES ${pkg_src}/systemd/harbex-serve@.service
                ${pkg_src}/systemd/harbex-web@.service
                ${pkg_src}/systemd/harbex-console@.service
          DESTINATION lib/systemd/system)
  install(FILES ${pkg_src}/systemd/low-ports.conf
          DESTINATION ${VENDORIA_DOC_DIR}/examples)
  install(FILES ${pkg_src}/etc/demo.conf DESTINATION /etc/vendoria)
  install(FILES ${pkg_src}/logrotate/vendoria DESTINATION /etc/logrotate.d)
endif()
