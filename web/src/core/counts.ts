/** "1 model", "3 models"; `many` for words whose plural is not the singular plus "s". */
export function countText(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}
