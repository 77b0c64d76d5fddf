#pragma once
// Volumes and the file systems they live on.
#include "containers-plugin/command_env.hpp"

namespace vc::volumes {

// "volumes": all words; the others: the words without the family word ("create", NAME...).
void List(const CommandEnv& env, const Words& words);
void Remove(const CommandEnv& env, const Words& words);
void Create(const CommandEnv& env, const Words& words);
void Inspect(const CommandEnv& env, const Words& words);
void AddSpace(const CommandEnv& env, const Words& words);
void RemoveSpace(const CommandEnv& env, const Words& words);
void FsList(const CommandEnv& env);
void FsCreate(const CommandEnv& env, const Words& words);
void FsRemove(const CommandEnv& env, const Words& words);
void FsInspect(const CommandEnv& env, const Words& words);
void FsFlavorList(const CommandEnv& env, const Words& words);

}  // namespace vc::volumes
