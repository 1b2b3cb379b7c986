#ifndef TANGOSWEEP_H
#define TANGOSWEEP_H

// Placeholder: filled in by the change that brings it.

#endif // TANGOSWEEP_H
