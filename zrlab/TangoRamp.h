#ifndef TANGORAMP_H
#define TANGORAMP_H

// Placeholder: filled in by the change that brings it.

#endif // TANGORAMP_H
