# The game: one folder per subsystem, one .h/.cpp pair per component class. Files are picked up by
# globbing so that adding a component is adding its two files.
set(game_dirs data duel presentation matchmaking backend menu tutorial support scenes bot)
set(game_sources)
foreach(d ${game_dirs})
  file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${d}/*.cpp)
  list(APPEND game_sources ${s})
endforeach()
if(game_sources)
  add_library(torvane_game STATIC ${game_sources})
  target_include_directories(torvane_game PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(torvane_game PUBLIC torvane_options torvane_engine torvane_services nlohmann_json::nlohmann_json)
endif()
