#ifndef DIRECTSWEEP_H
#define DIRECTSWEEP_H

// Placeholder: filled in by the change that brings it.

#endif // DIRECTSWEEP_H
