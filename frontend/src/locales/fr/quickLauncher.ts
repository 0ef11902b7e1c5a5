export default {
  title: "Lanceur rapide"
};
