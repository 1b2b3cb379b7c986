#ifndef DIRECTRAMP_H
#define DIRECTRAMP_H

// Placeholder: filled in by the change that brings it.

#endif // DIRECTRAMP_H
