// The page and its three images, carried in the executable as byte arrays that the build
// generates from the files under ui/.
#pragma once
#include <cstddef>

extern const unsigned char embedded_page_html[];
extern const std::size_t embedded_page_html_size;
extern const unsigned char embedded_favicon_ico[];
extern const std::size_t embedded_favicon_ico_size;
extern const unsigned char embedded_symbol_png[];
extern const std::size_t embedded_symbol_png_size;
extern const unsigned char embedded_logo_png[];
extern const std::size_t embedded_logo_png_size;
