// Ownership of the device side's interfaces.
//
// Every interface whose object a caller may own derives from IDisposable; the
// owner gives the object back with Release(), which destroys it (or, for a
// device that something still needs, defers its end). Nobody deletes such an
// object through an interface pointer.
#pragma once

class IDisposable {
public:
    virtual void Release() = 0;
};

// Deleter of shared pointers to IDisposable objects: the last share calls
// Release() on a non-null object instead of deleting it.
struct IDisposableDeleter {
    void operator()(IDisposable* object) const
    {
        if (object)
            object->Release();
    }
};
