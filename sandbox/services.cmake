# The sandbox's notice server (TCP) and update server (routes on the sandbox's HTTP server).
# Included from sandbox/CMakeLists.txt; kavsandbox links kavsandbox_services.
add_library(kavsandbox_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/notice_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_options.cpp)
target_include_directories(kavsandbox_services PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kavsandbox_services
  PUBLIC kav_common PkgConfig::HTTPLIB
  PRIVATE PkgConfig::LIBEVENT PkgConfig::LIBZIP OpenSSL::Crypto Threads::Threads)
kav_target_defaults(kavsandbox_services)
