// The box a field-like control draws itself in: the field colour with 4-pixel corners, ringed in
// the accent colour while it has the keyboard.
#pragma once

class QPainter;
class QRectF;

namespace tarnwick {

// Fills `rect` as a field's box and, when `focused`, rings it in the accent colour. Leaves the
// painter as it found it.
void paintFieldBox(QPainter& painter, const QRectF& rect, bool focused);

} // namespace tarnwick
