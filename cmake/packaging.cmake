# The Debian packages: `torvane` (the game, its assets and its desktop entry) and `torvane-server`
# (the server, its systemd units and the operator's scripts), built by `cpack` or the `package`
# target. Everything installs under /usr, the game's program in /usr/games as Debian's games do;
# it finds its assets at ../share/torvane beside itself (engine::assets_dir).
include(GNUInstallDirs)
set(TORVANE_PACKAGE_PREFIX /usr)

set(TORVANE_HOMEPAGE "https://torvane.org" CACHE STRING
  "The game's web site; its /screenshots/ serves packaging/screenshots for software centres")
set(TORVANE_MAINTAINER "Torvane developers <dev@torvane.org>" CACHE STRING
  "The packages' Maintainer field and changelog signature")
set(TORVANE_APP_ID org.torvane.Torvane)
set(pkgsrc ${CMAKE_SOURCE_DIR}/packaging)
set(pkgbin ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkgbin})

# ---- the game ------------------------------------------------------------------------------------
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/torvane COMPONENT game
  PATTERN "generate.py" EXCLUDE PATTERN "__pycache__" EXCLUDE)
# The entry names the program by its path: /usr/games is not on every session's PATH.
configure_file(${pkgsrc}/torvane.desktop.in ${pkgbin}/torvane.desktop @ONLY)
install(FILES ${pkgbin}/torvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
install(FILES ${pkgsrc}/torvane.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT game)
# The screenshots the metainfo names, taken from the game once and kept in the tree:
#   xvfb-run -s "-screen 0 1280x720x24" torvane --screenshot packaging/screenshots/duel.png --scene 1 --after 2
#   xvfb-run -s "-screen 0 1280x720x24" torvane --screenshot packaging/screenshots/practice.png --practice --after 3
install(DIRECTORY ${pkgsrc}/screenshots/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/screenshots COMPONENT game)

configure_file(${pkgsrc}/${TORVANE_APP_ID}.metainfo.xml.in ${pkgbin}/${TORVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${pkgbin}/${TORVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT game)

set(generated)
# The hicolor icons, rendered from the one SVG.
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${pkgbin}/icons/${size}x${size}/torvane.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${pkgbin}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${pkgsrc}/torvane.svg
      DEPENDS ${pkgsrc}/torvane.svg VERBATIM)
    list(APPEND generated ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT game)
  endforeach()
else()
  message(WARNING "rsvg-convert (librsvg2-bin) not found: the packages get no PNG icons")
endif()

# The manual pages, made from the programs' --help and --version (section 6 for the game).
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
function(torvane_manpage target section name)
  set(page ${pkgbin}/man/${target}.${section})
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkgbin}/man
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
      ${HELP2MAN} --no-info --no-discard-stderr --section ${section} --name ${name}
        --include ${pkgsrc}/${target}.h2m --output ${page} $<TARGET_FILE:${target}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target} ${pkgsrc}/${target}.h2m VERBATIM)
  set(generated ${generated} ${page}.gz PARENT_SCOPE)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${ARGN})
endfunction()
if(HELP2MAN)
  torvane_manpage(torvane 6 "online knife-throwing duel" game)
  torvane_manpage(torvane-server 1 "room service and title backend of Torvane" server)
else()
  message(WARNING "help2man not found: the packages get no manual pages")
endif()
# The operator's scripts have pages written by hand.
foreach(script torvane-backup-sqlite torvane-restore-sqlite)
  add_custom_command(OUTPUT ${pkgbin}/man/${script}.8.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkgbin}/man
    COMMAND ${GZIP} -9nc ${pkgsrc}/${script}.8 > ${pkgbin}/man/${script}.8.gz
    DEPENDS ${pkgsrc}/${script}.8)
  list(APPEND generated ${pkgbin}/man/${script}.8.gz)
  install(FILES ${pkgbin}/man/${script}.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)
endforeach()

# Each package's copyright and changelog (a native package: changelog.gz).
foreach(comp game server)
  if(comp STREQUAL game)
    set(pkg torvane)
  else()
    set(pkg torvane-server)
  endif()
  set(TORVANE_PACKAGE ${pkg})
  configure_file(${pkgsrc}/changelog.in ${pkgbin}/${pkg}/changelog @ONLY)
  add_custom_command(OUTPUT ${pkgbin}/${pkg}/changelog.gz
    COMMAND ${GZIP} -9nkf ${pkgbin}/${pkg}/changelog
    DEPENDS ${pkgbin}/${pkg}/changelog VERBATIM)
  list(APPEND generated ${pkgbin}/${pkg}/changelog.gz)
  install(FILES ${pkgbin}/${pkg}/changelog.gz ${pkgsrc}/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${comp})
endforeach()
add_custom_target(torvane_package_files ALL DEPENDS ${generated})

# ---- the server ----------------------------------------------------------------------------------
# The hosting guide's files name /usr/local (a hand install); the packaged copies name /usr.
set(hosting ${CMAKE_SOURCE_DIR}/docs/hosting)
function(torvane_packaged_copy src dest)
  file(READ ${src} text)
  string(REPLACE "/usr/local/bin/" "/usr/bin/" text "${text}")
  string(REPLACE "/usr/local/share/doc/torvane/" "/usr/share/doc/torvane-server/" text "${text}")
  file(CONFIGURE OUTPUT ${dest} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
endfunction()
# The one-machine set-up and its nightly backup are ready to enable; the cluster units name the
# guide's example addresses, so they come as examples to copy and edit.
foreach(unit torvane-server.service torvane-backup.service torvane-backup.timer)
  torvane_packaged_copy(${hosting}/${unit} ${pkgbin}/systemd/${unit})
  install(FILES ${pkgbin}/systemd/${unit} DESTINATION lib/systemd/system COMPONENT server)
endforeach()
foreach(example torvane-backend@.service torvane-game@.service torvane-lobby.service haproxy.cfg
    postgresql-setup.sql redis-users.acl)
  torvane_packaged_copy(${hosting}/${example} ${pkgbin}/examples/${example})
  install(FILES ${pkgbin}/examples/${example} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/torvane-server/examples
    COMPONENT server)
endforeach()
install(PROGRAMS ${hosting}/torvane-backup-sqlite ${hosting}/torvane-restore-sqlite
  DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
torvane_packaged_copy(${CMAKE_SOURCE_DIR}/docs/hosting.md ${pkgbin}/hosting.md)
install(FILES ${pkgbin}/hosting.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/torvane-server COMPONENT server)

# ---- CPack ---------------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VENDOR "The Torvane developers")
set(CPACK_PACKAGE_CONTACT ${TORVANE_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY torvane)
set(CPACK_PACKAGING_INSTALL_PREFIX ${TORVANE_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL game server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TORVANE_HOMEPAGE})
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME torvane)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_COMPONENT_GAME_DESCRIPTION "online knife-throwing duel
Torvane is a one-against-one duel played over the network: each player
aims and throws knives at the other across a level, steps aside from the
knives coming back, and climbs a rating ladder that unlocks new knives and
emblems. With no server named, the game starts its services inside its own
process and a bot to play against.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME torvane-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "sqlite3")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "server for the Torvane knife-throwing duel
torvane-server runs the room service (UDP), which pairs players and relays
their duels, and the title backend (HTTP), which keeps accounts,
inventories and leaderboards in SQLite or PostgreSQL. The package carries
systemd units for a one-machine set-up with nightly SQLite backups, and
example units for a cluster behind HAProxy with Redis.")

include(CPack)
