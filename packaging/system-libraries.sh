# The libraries that the portable build leaves to the player's system (sourced by
# packaging/portable.sh and its tests): the C library's, and the graphics driver's (the GL
# vendor-neutral dispatch, Mesa's buffer and kernel interfaces, Vulkan's loader). Every desktop
# has them, and they must match its kernel and its hardware.
system_library() {
  case "$1" in
    linux-vdso.so.* | ld-linux*.so.* | libc.so.* | libm.so.* | libdl.so.* | libpthread.so.* | librt.so.* | \
      libresolv.so.* | libutil.so.* | libanl.so.* | libmvec.so.* | libnsl.so.1 | libBrokenLocale.so.* | \
      libc_malloc_debug.so.* | libthread_db.so.*) return 0 ;;
    libGL.so.* | libGLX.so.* | libEGL.so.* | libOpenGL.so.* | libGLdispatch.so.* | libGLESv1_CM.so.* | \
      libGLESv2.so.* | libglapi.so.* | libgbm.so.* | libdrm.so.* | libvulkan.so.*) return 0 ;;
  esac
  return 1
}
