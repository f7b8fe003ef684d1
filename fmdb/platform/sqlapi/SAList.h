// ISAList and SAArrayList: the list type that carries column names to SADataSource::CreateIndex.
// SAArrayList starts at the capacity it is given, grows to 1024 and then doubles.
#pragma once

#include <vector>

template <typename T>
class ISAList {
public:
    virtual ~ISAList() = default;
    virtual int Size() const = 0;
    virtual int Capacity() const = 0;
    virtual const T& Get(int index) const = 0;  // index from 0, below Size()
    virtual void Append(const T& item) = 0;
};

template <typename T>
class SAArrayList : public ISAList<T> {
public:
    explicit SAArrayList(int capacity = 16) { m_vecItems.reserve(capacity > 0 ? capacity : 0); }

    int Size() const override { return static_cast<int>(m_vecItems.size()); }
    int Capacity() const override { return static_cast<int>(m_vecItems.capacity()); }
    const T& Get(int index) const override { return m_vecItems.at(index); }
    void Append(const T& item) override {
        if (m_vecItems.size() == m_vecItems.capacity()) {
            const std::size_t current = m_vecItems.capacity();
            m_vecItems.reserve(current < 1024 ? 1024 : current * 2);
        }
        m_vecItems.push_back(item);
    }

private:
    std::vector<T> m_vecItems;
};
