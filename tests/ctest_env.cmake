# Read by ctest before it runs the tests, which inherit its environment. The pictures are compared
# with what Mesa's llvmpipe draws; with Vulkan drivers installed Mesa would pick another driver.
if(NOT DEFINED ENV{GALLIUM_DRIVER})
  set(ENV{GALLIUM_DRIVER} llvmpipe)
endif()
