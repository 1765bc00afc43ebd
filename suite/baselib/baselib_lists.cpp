/* Ordered lists (BaseList): a vector of element pointers in insertion order, so list_item is
 * O(1) and an element's address stays put until it is deleted. A copying list owns one
 * allocation per element; a list of references never frees what it holds.
 */
#include "platform/baselib.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Frees the elements (copying lists only) and the index vector; keeps the list's settings.
void release(BaseList *list)
{
    if (list->copy)
        for (int i = 0; i < list->count; ++i)
            free(list->items[i]);
    free(list->items);
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

bool grow(BaseList *list)
{
    if (list->capacity >= INT_MAX / 2)
        return false;
    int capacity = list->capacity ? list->capacity * 2 : 16;
    void *items = realloc(list->items, static_cast<size_t>(capacity) * sizeof(void *));
    if (!items)
        return false;
    list->items = static_cast<void **>(items);
    list->capacity = capacity;
    return true;
}

} // namespace

extern "C" {

int setup_list(BaseList *list, int element_size, int copy)
{
    if (!list || (copy && element_size <= 0))
        return 0;
    if (list->prepared)
        release(list);
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
    list->element_size = element_size;
    list->copy = copy ? 1 : 0;
    list->prepared = 1;
    return 1;
}

void *add_list_item_a(BaseList *list, const void *item)
{
    if (!list || !list->prepared || !item)
        return nullptr;
    if (list->count == list->capacity && !grow(list))
        return nullptr;
    void *stored = const_cast<void *>(item);
    if (list->copy) {
        stored = malloc(static_cast<size_t>(list->element_size));
        if (!stored)
            return nullptr;
        memcpy(stored, item, static_cast<size_t>(list->element_size));
    }
    list->items[list->count++] = stored;
    return stored;
}

int del_list_item(BaseList *list, void *item)
{
    if (!list || !list->prepared || !item)
        return 0;
    for (int i = 0; i < list->count; ++i) {
        if (list->items[i] != item)
            continue;
        if (list->copy)
            free(item);
        memmove(&list->items[i], &list->items[i + 1],
                static_cast<size_t>(list->count - i - 1) * sizeof(void *));
        --list->count;
        return 1;
    }
    return 0;
}

void del_list(BaseList *list)
{
    if (!list || !list->prepared)
        return;
    release(list);
}

void *list_item(const BaseList *list, int index)
{
    if (!list || !list->prepared || index < 0 || index >= list->count)
        return nullptr;
    return list->items[index];
}

} // extern "C"
