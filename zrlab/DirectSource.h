#ifndef DIRECTSOURCE_H
#define DIRECTSOURCE_H

// Placeholder: filled in by the change that brings it.

#endif // DIRECTSOURCE_H
