# Builds the front end with Vite into OUT_DIR (cmake -P, with FRONTEND_DIR, OUT_DIR, NPM).
# Installs the locked npm packages first when they are missing or older than the lock file.
set(lock "${FRONTEND_DIR}/package-lock.json")
set(installed "${FRONTEND_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${lock}" IS_NEWER_THAN "${installed}")
  message(STATUS "front end: npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "front end: npm ci failed (${rc}); run scripts/setup")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build --silent -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
                WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "front end: vite build failed (${rc})")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "front end: the build wrote no index.html into ${OUT_DIR}")
endif()
