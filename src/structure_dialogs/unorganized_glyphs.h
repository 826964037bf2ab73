#pragma once

// Material glyphs of the unorganized grid and the move destination dialog.
inline constexpr char32_t viewerMoveGlyph = 0xE675; // drive_file_move
inline constexpr char32_t viewerPhotoLibraryGlyph = 0xE413; // photo_library
inline constexpr char32_t viewerImageGlyph = 0xE3F4; // image
inline constexpr char32_t viewerRefreshGlyph = 0xE5D5; // refresh
