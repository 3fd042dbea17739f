# Copies the page's files and the allow-listed three.js modules into DESTINATION.
# cmake -DSOURCE=<web folder> -DDESTINATION=<served folder> -P copy_page.cmake
set(three ${SOURCE}/node_modules/three)
if(NOT EXISTS ${three}/build/three.module.js)
  message(FATAL_ERROR "three.js is missing in ${SOURCE}/node_modules: run scripts/prepare_web.sh "
                      "(npm ci from the committed package-lock.json)")
endif()
file(REMOVE_RECURSE ${DESTINATION})
file(MAKE_DIRECTORY ${DESTINATION}/vendor)
file(GLOB page_files ${SOURCE}/*.html ${SOURCE}/*.js ${SOURCE}/*.css)
file(COPY ${page_files} DESTINATION ${DESTINATION})
file(COPY ${three}/build/three.module.js ${three}/build/three.core.js ${three}/LICENSE
     DESTINATION ${DESTINATION}/vendor)
# OrbitControls imports the bare name 'three'; the page has no import map (its
# content policy allows no inline script), so the import names the file.
file(READ ${three}/examples/jsm/controls/OrbitControls.js controls)
string(REPLACE "from 'three';" "from './three.module.js';" controls "${controls}")
file(WRITE ${DESTINATION}/vendor/OrbitControls.js "${controls}")
