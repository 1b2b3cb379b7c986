#ifndef TANGOSOURCE_H
#define TANGOSOURCE_H

// Placeholder: filled in by the change that brings it.

#endif // TANGOSOURCE_H
