# The layer check of cmake/ZorvelLayers.cmake on small made-up layouts and link graphs.
# Run: cmake -P tests/layers/layer_check_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ZorvelLayers.cmake")

function(expect_equal what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}:\n  got      [${actual}]\n  expected [${expected}]")
  endif()
endfunction()

# The Layout section's entries: folders before the first dash, the prose after it ignored, lists
# of the prose (semicolons, brackets) not split, sections before and after left out.
set(readme [=[
# Project

- `not/` – a list item outside the layout.

## Layout

Each folder is one library target.

- `base/` – the model; uses `other/` in its prose – and a second dash.
- `ui/`, `ui_parts/` – widgets [with; brackets] and `later/` mentioned.
- `app/` – the program. `tools/` – programs named after the dash.
- A bullet without folders.

## Not yet built

- `after/` – not part of the layout.
]=])
zorvel_layout_entries("${readme}" entries)
expect_equal("layout entries" "${entries}" "base;ui,ui_parts;app")

set(layout ENTRIES "base" "ui,ui_parts" "app")
set(libraries LIBRARIES "z_base=base" "z_ui=ui" "z_parts=ui_parts" "z_app=app")

# Case: what it is given, then the faults expected (joined by "|"; empty: none).
set(cases
  "down the list and within an entry"
  "z_ui>z_base,z_parts>z_ui,z_app>z_parts,z_app>z_base"
  ""

  "a link to an entry below"
  "z_base>z_ui,z_app>z_base"
  "z_base (base/) links z_ui (ui/), which the README's Layout lists below it"

  "two links up, each named"
  "z_base>z_app,z_ui>z_app"
  "z_base (base/) links z_app (app/), which the README's Layout lists below it|z_ui (ui/) links z_app (app/), which the README's Layout lists below it"

  "a cycle within an entry"
  "z_ui>z_parts,z_parts>z_ui,z_app>z_ui"
  "the libraries link each other in a cycle: z_ui -> z_parts -> z_ui"

  "a library linking itself"
  "z_app>z_app"
  "the libraries link each other in a cycle: z_app -> z_app"

  "a cycle across entries is named with its upward link"
  "z_base>z_app,z_app>z_ui,z_ui>z_base"
  "z_base (base/) links z_app (app/), which the README's Layout lists below it|the libraries link each other in a cycle: z_base -> z_app -> z_ui -> z_base"
)
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(at RANGE 0 ${last} 3)
  math(EXPR links_at "${at} + 1")
  math(EXPR expected_at "${at} + 2")
  list(GET cases ${at} name)
  list(GET cases ${links_at} links)
  list(GET cases ${expected_at} expected)
  string(REPLACE "," ";" links "${links}")
  zorvel_layer_faults(faults ${layout} ${libraries} LINKS ${links})
  list(JOIN faults "|" faults)
  expect_equal("${name}" "${faults}" "${expected}")
endforeach()

# A library whose folder no entry names.
zorvel_layer_faults(faults ${layout} LIBRARIES "z_base=base" "z_extra=extra" LINKS "z_extra>z_base")
expect_equal("a folder in no entry" "${faults}" "z_extra (extra/) is in no entry of the README's Layout")
