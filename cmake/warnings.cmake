add_library(zog_warnings INTERFACE)
target_compile_options(zog_warnings INTERFACE
  -Wall -Wextra -Wformat=2 -Wformat-security
  $<$<BOOL:${ZOG_WERROR}>:-Werror>)

if(ZOG_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
