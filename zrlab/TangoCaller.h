#ifndef TANGOCALLER_H
#define TANGOCALLER_H

// Placeholder: filled in by the change that brings it.

#endif // TANGOCALLER_H
