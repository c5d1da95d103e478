#pragma once
// The style button's enumerations; their values are stored in forms, so they are fixed.

enum TKorvaneButtonStyle : int {
    KVBS_DEFAULT = 0,              // classic look: flat or 3D by Flat
    KVBS_WINXP_STYLE = 1,          // rounded, gradient-filled look
    KVBS_WINXP_STYLE_NOFRAME = 2,  // nothing beyond the control's background
};

enum TGlyphLayout : int {
    GL_NONE = 0,    // the glyph is not drawn
    GL_CENTER = 1,  // glyph centred at the top, caption under it
};
