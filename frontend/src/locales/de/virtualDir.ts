export default {
  title: "Virtuelle Ordner"
};
