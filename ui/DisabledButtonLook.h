// Disabled buttons that look disabled in every style. Some styles (Adwaita-Dark of adwaita-qt,
// for one, over Qt's own palette) draw a disabled button's caption in the same colour as an
// enabled one's, so 実行 and 中止 looked pressable while the window was Idle or Running. Where the
// palette's disabled caption colour is that close to the enabled one, the button's disabled
// caption is set halfway between its caption and its face.
#pragma once

class QPushButton;

namespace DisabledButtonLook {

void apply(QPushButton* button);

// True when a disabled caption stands apart from an enabled one in the button's palette.
bool looksDisabled(const QPushButton* button);

} // namespace DisabledButtonLook
